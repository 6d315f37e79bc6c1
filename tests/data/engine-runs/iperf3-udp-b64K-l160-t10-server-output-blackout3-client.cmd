side=client port=15285 cmd=iperf3 -c 127.0.0.1 -p 15285 -i 1 --forceflush -u --get-server-output -b 64K -l 160 -t 10
exit=0
