side=client port=15259 cmd=iperf3 -c 127.0.0.1 -p 15259 -i 0.5 --forceflush -n 300M
exit=0
