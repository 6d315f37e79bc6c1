side=client port=15724 cmd=iperf -c 127.0.0.1 -p 15724 -e -i 1 --full-duplex -t 1
exit=0
